sample.ini General Title
sample.ini General Verbose=1
sample.ini Schedule Days "Every day"
sample.ini Schedule Retries 3
sample.ini "Mail Report" To=admin@example.com
sample.ini "Mail Report"
